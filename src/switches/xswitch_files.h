// Switch values from files: the per-user group file "xswitch_groups.udb"
// and the switch files named after the program with the extension ".xsw".
// Values loaded here go straight into the value bytes: they are neither
// published nor followed by the derived-switch rules.
#pragma once
#include <cstdio>

class UTAttrNode;

void XSwitch_LoadSwitchFiles();
void XSwitch_LoadGroupsFiles();
bool XSwitch_LoadGroupsFile(const char* path, const char* user);
void XSwitch_ApplyGroupsEntry(UTAttrNode* entry, UTAttrNode* groups, const char* user,
                              const char* path);
void XSwitch_LoadXswFile(const char* path);
// The next line as a new string, or null at the end.
char* XSwitch_ReadLine(FILE* file);
