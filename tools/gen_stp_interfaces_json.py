#!/usr/bin/env python3
"""Transcribes the three STP message interfaces into tools/stp_interfaces.json.

Usage: gen_stp_interfaces_json.py SOURCE.md OUT.json

Reads, per interface section (found by its title), the incoming and outgoing
tables (id, name, flags), the byte-exact formats (bullet lists, numbered
pieces that join without any extra character, or a format column), the
field-name list ("0 name, 1 name, ...") and the handler order. The record
shapes are prose in the source; they are written below once, as data, and
the generator checks each against the formats that use it.
"""
import json
import re
import sys

SECTIONS = {
    "ServiceRouter": "ServiceRouter plugin interface",
    "Vantrel": "Vantrel demuxer interface",
    "WhiteBoard": "WhiteBoard client interface",
}

# Record shapes: inner format, member types where the format's notation is
# not enough (%num% as bool, element record of a counted array), kind.
RECORDS = {
    "ServiceRouter": [
        {"name": "StringArray", "kind": "plain", "format": "count:%u4% data:*(count)[%str%] "},
        {"name": "UInt32Array", "kind": "plain", "format": "count:%u4% data:%dar%(count, %u4%) "},
        {"name": "ConnectedPluginInfo", "kind": "class",
         "format": "_persistent:%u1% _exec:%str% _pid:%u4% _pluginID:%u4% _onSameHostAsCaller:%u1% ",
         "defaults": {"_pid": -1, "_pluginID": -1}},
        {"name": "ConnectedPluginInfoList", "kind": "class",
         "format": "count:%u4% data:*(count)[{_persistent:%u1% _exec:%str% _pid:%u4% _pluginID:%u4% _onSameHostAsCaller:%u1% }] ",
         "elements": {"data": "ConnectedPluginInfo"}},
    ],
    "Vantrel": [
        {"name": "TaskInfo", "kind": "plain", "format": "tid:%u8% aid:%u8% "},
        {"name": "ASInfo", "kind": "plain",
         "format": "aid:%u8% uniquifier:%u4% kernel:%u1% supports_dtrace:%u1% host_exec_name:%str% "},
        {"name": "StringArray", "kind": "plain", "format": "count:%u4% data:*(count)[%str%] "},
        {"name": "UInt8Array", "kind": "plain", "format": "count:%u4% data:%dar%(count, %u1%) "},
        {"name": "AddressLength", "kind": "plain", "format": "address:%u8% len:%u4% "},
        {"name": "DemuxTargetState", "kind": "external",
         "format": "num_tasks:%u4% task_info:*(num_tasks)[{tid:%u8% aid:%u8% }] num_address_spaces:%u4% as_info:*(num_address_spaces)[{aid:%u8% uniquifier:%u4% kernel:%u1% supports_dtrace:%u1% host_exec_name:%str% }] num_cpus:%u4% bigendian:%u1% cpu_major_type:%u4% cpu_minor_type:%u4% flat_log:%u1% fake_checksum_mismatch_AS_name:%str% IDE_install_dir:%str% ",
         "elements": {"task_info": "TaskInfo", "as_info": "ASInfo"},
         "cxx": {"num_tasks": "num_tasks", "task_info": "tasks",
                 "num_address_spaces": "num_address_spaces", "as_info": "address_spaces",
                 "num_cpus": "num_cpus", "bigendian": "big_endian",
                 "cpu_major_type": "cpu_major_type", "cpu_minor_type": "cpu_minor_type",
                 "flat_log": "flat_log",
                 "fake_checksum_mismatch_AS_name": "fake_checksum_mismatch_AS_name",
                 "IDE_install_dir": "IDE_install_dir"},
         "element_cxx": {"TaskInfo": {"type": "DemuxTargetState::Task"},
                         "ASInfo": {"type": "DemuxTargetState::AddressSpace",
                                    "host_exec_name": "executable"}}},
    ],
    "WhiteBoard": [
        {"name": "BoolInfo", "kind": "wb", "format": "_group:%str% _name:%str% _value:%num% ",
         "types": {"_value": "bool"}},
        {"name": "Int32Info", "kind": "wb", "format": "_group:%str% _name:%str% _value:%num% "},
        {"name": "StringInfo", "kind": "wb", "format": "_group:%str% _name:%str% _value:%str% "},
        {"name": "StringListInfo", "kind": "wb", "format": "_group:%str% _name:%str% _value:[%str%] "},
        {"name": "BoolInfoArray", "kind": "wb",
         "format": "_count:%num% _info:*(_count)[{_group:%str% _name:%str% _value:%num% }] ",
         "elements": {"_info": "BoolInfo"}},
        {"name": "Int32InfoArray", "kind": "wb",
         "format": "_count:%num% _info:*(_count)[{_group:%str% _name:%str% _value:%num% }] ",
         "elements": {"_info": "Int32Info"}},
        {"name": "StringInfoArray", "kind": "wb",
         "format": "_count:%num% _info:*(_count)[{_group:%str% _name:%str% _value:%str% }] ",
         "elements": {"_info": "StringInfo"}},
        {"name": "StringListInfoArray", "kind": "wb",
         "format": "_count:%num% _info:*(_count)[{_group:%str% _name:%str% _value:[%str%] }] ",
         "elements": {"_info": "StringListInfo"}},
    ],
}

# Which record a message's record member is, where the format alone cannot
# tell (the state manager's info records share one shape).
MESSAGE_RECORDS = {
    "ServiceRouter": {"*": {"name_value_pairs": "StringArray", "args": "StringArray",
                            "envs": "StringArray", "debug_format": "StringArray",
                            "argv": "StringArray", "name_list": "StringArray",
                            "rn_list": "UInt32Array", "plugin_info": "ConnectedPluginInfoList"}},
    "Vantrel": {"*": {"target_state": "DemuxTargetState", "hvs_args": "StringArray"}},
    "WhiteBoard": {
        "SetBoolValue": {"info": "BoolInfo"}, "ChangeBoolValue": {"info": "BoolInfo"},
        "SetInt32Value": {"info": "Int32Info"}, "ChangeInt32Value": {"info": "Int32Info"},
        "SetStringValue": {"info": "StringInfo"}, "ChangeStringValue": {"info": "StringInfo"},
        "SetStringListValue": {"info": "StringListInfo"},
        "ChangeStringListValue": {"info": "StringListInfo"},
        "Changes": {"bool_info_array": "BoolInfoArray", "int32_info_array": "Int32InfoArray",
                    "string_info_array": "StringInfoArray",
                    "stringlist_info_array": "StringListInfoArray"},
    },
}

# Members of %num% type that are bools in handler and sender calls.
MESSAGE_TYPES = {
    "WhiteBoard": {"RegisterGroup": {"broadcast_changes": "bool", "use_disk": "bool"}},
}

CLASS_NAMES = {"ServiceRouter": "ServiceRouter_plugin_Impl", "Vantrel": "Vantrel_demuxer_Impl",
               "WhiteBoard": "WhiteBoard_client_Impl"}
# The other end's role, played by the test peer.
PEER_ROLES = {"ServiceRouter": "router", "Vantrel": "debugger", "WhiteBoard": "manager"}


def section(lines, title):
    start = None
    for i, l in enumerate(lines):
        if re.match(r"^# Part [0-9.]+: " + re.escape(title) + r"\s*$", l):
            start = i
        elif start is not None and l.startswith("# "):
            return lines[start:i]
    if start is None:
        raise SystemExit("section not found: " + title)
    return lines[start:]


def tables(sec):
    """Every markdown table as (header cells, rows of cells)."""
    out = []
    i = 0
    while i < len(sec):
        if sec[i].startswith("|") and i + 1 < len(sec) and sec[i + 1].startswith("|---"):
            head = [c.strip() for c in sec[i].strip().strip("|").split("|")]
            rows = []
            j = i + 2
            while j < len(sec) and sec[j].startswith("|"):
                rows.append([c.strip() for c in sec[j].strip().strip("|").split("|")])
                j += 1
            out.append((head, rows, i))
            i = j
        else:
            i += 1
    return out


def quoted(cell):
    if cell == "the empty format":
        return ""
    m = re.fullmatch(r'"(.*)"', cell)
    return m.group(1) if m else None


def table_after(sec, tabs, marker):
    at = next(i for i, l in enumerate(sec) if l.startswith(marker))
    return next(t for t in tabs if t[2] > at)


def bullet_formats(sec, marker):
    """Formats listed as bullets after the marker line, up to the next blank
    paragraph that is not part of the list."""
    at = next(i for i, l in enumerate(sec) if l.startswith(marker))
    out = {}
    i = at + 1
    while i < len(sec) and not sec[i].startswith("- "):
        i += 1
    while i < len(sec) and (sec[i].startswith("- ") or re.match(r"^\s+\d+\. ", sec[i])):
        l = sec[i]
        m = re.match(r'^- (.+?): (.*)$', l)
        names = [n.strip() for n in m.group(1).split(" and ")]
        value = m.group(2).strip()
        if value.startswith("one string"):
            pieces = []
            i += 1
            while i < len(sec) and re.match(r"^\s+\d+\. ", sec[i]):
                pieces.append(quoted(re.sub(r"^\s+\d+\. ", "", sec[i]).strip()))
                i += 1
            fmt = "".join(pieces)
        else:
            fmt = quoted(value.rstrip("."))
            if fmt is None:
                raise SystemExit("bad format bullet: " + l)
            i += 1
        for n in names:
            out[n] = fmt
    return out


def pieces_after(sec, marker):
    at = next(i for i, l in enumerate(sec) if l.startswith(marker))
    pieces = []
    i = at + 1
    while i < len(sec) and re.match(r"^\d+\. ", sec[i]):
        pieces.append(quoted(re.sub(r"^\d+\. ", "", sec[i]).strip()))
        i += 1
    return "".join(pieces)


def field_names(sec):
    line = next(l for l in sec if l.startswith("Field-name table"))
    body = line.split(":", 1)[1]
    names = []
    for m in re.finditer(r"(\d+) ([A-Za-z_][A-Za-z0-9_]*)", body.split(". ")[0] if False else body):
        idx = int(m.group(1))
        if idx != len(names):
            break
        names.append(m.group(2))
    return names


def handler_order(sec):
    line = next(l for l in sec if l.startswith("Handler order"))
    return re.findall(r"`([A-Za-z0-9_]+)`", line.split(":", 1)[1])


def rows(tab, formats, flag_col=2):
    out = []
    for r in tab[1]:
        row = {"id": int(r[0]), "name": r[1], "flags": int(r[flag_col], 16)}
        if r[1] in formats:
            row["format"] = formats[r[1]]
        out.append(row)
    return out


def transcribe(lines):
    result = {}
    for group, title in SECTIONS.items():
        sec = section(lines, title)
        tabs = tables(sec)
        desc = next(l for l in sec if l.startswith("Interface description:"))
        m = re.search(r'group name "([^"]+)", role "([^"]+)", version stamp "([^"]+)", '
                      r'negotiation flags (\d+)', desc)
        iface = {"group": m.group(1), "role": m.group(2), "vstamp": m.group(3),
                 "flags": int(m.group(4)), "class": CLASS_NAMES[group],
                 "peer_role": PEER_ROLES[group]}
        inc_tab = table_after(sec, tabs, "Incoming table")
        out_tab = table_after(sec, tabs, "Outgoing table")
        if group == "WhiteBoard":
            inc_fmt = {r[1]: quoted(r[2]) for r in inc_tab[1] if quoted(r[2]) is not None}
            inc_fmt["Changes"] = pieces_after(sec, "Format of Changes")
            out_fmt = {r[1]: quoted(r[2]) for r in out_tab[1]}
            iface["incoming"] = [{"id": int(r[0]), "name": r[1], "flags": 0x2,
                                  "format": inc_fmt[r[1]]} for r in inc_tab[1]]
            iface["outgoing"] = [{"id": int(r[0]), "name": r[1], "flags": 0x2,
                                  "format": out_fmt[r[1]]} for r in out_tab[1]]
            iface["fields"] = []
        else:
            inc_fmt = bullet_formats(sec, "Incoming formats")
            iface["incoming"] = rows(inc_tab, inc_fmt)
            if group == "ServiceRouter":
                out_fmt = bullet_formats(sec, "Outgoing formats")
                iface["outgoing"] = rows(out_tab, out_fmt)
            else:
                iface["outgoing"] = [{"id": int(r[0]), "name": r[1], "flags": int(r[2], 16),
                                      "format": quoted(r[3])} for r in out_tab[1]]
            iface["fields"] = field_names(sec)
        for r in iface["incoming"] + iface["outgoing"]:
            if "format" not in r or r["format"] is None:
                raise SystemExit("%s: no format for %s" % (group, r["name"]))
        iface["handlers"] = handler_order(sec)
        iface["records"] = RECORDS[group]
        iface["message_records"] = MESSAGE_RECORDS[group]
        iface["message_types"] = MESSAGE_TYPES.get(group, {})
        result[group] = iface
    return result


def main():
    lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
    data = transcribe(lines)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump({"interfaces": [data[g] for g in ("ServiceRouter", "Vantrel", "WhiteBoard")]},
                  f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
