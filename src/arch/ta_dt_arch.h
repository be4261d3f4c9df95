// The per-architecture operations table. Every question the DTrace decoder
// and the demux core ask about target code goes through the one record that
// dt_arch_ops points to: each back end's own constant record, installed at
// set-up by the back end that the target's CPU major type selects. A null
// slot means the architecture does not provide the operation; callers test
// it.
#pragma once
#include <cstdint>

class DemuxAddressSpace;

// Register-state indexes of the low and high 32-bit halves of a register.
struct DTArchRegPair {
  uint64_t low;
  uint64_t high;
};

// Register-table entries; a fifth pair follows the four, past the bitmap.
enum : int32_t {
  DT_REG_PC = 0,
  DT_REG_RETURN = 1,
  DT_REG_SP = 2,
  DT_REG_DTRACE_PTR = 3,
};

// The 13 results of DetectAtomicInstrumentation, in order; any may be null.
// The ones from status_reg to control_word are written only when count is
// given.
struct DTAtomicOuts {
  int32_t* kind;            // position inside the sequence (0-6)
  uint64_t* start;          // sequence start
  uint64_t* start_plus_8;   // 0 when pc lies before start + 8
  uint64_t* store_cond;     // start + 4; 0 when pc lies before start + 8
  uint64_t* start_plus_8b;  // start + 8 again; 0 when pc lies before start + 8
  int32_t* source_reg1;
  int32_t* source_reg2;
  int32_t* status_reg;  // register-state index of the store-conditional's status
  int32_t* count;       // the count 1
  int32_t* scratch_reg;
  bool* beyond;
  uint32_t* control_word;
  int32_t* two;  // the number 2
};

struct DTArchOps {
  // --- header ---
  const DTArchRegPair* regTable;  // 5 pairs; null when the back end has none
  uint32_t numRegs;               // register-state words; the validity bitmap follows
  uint32_t regStateWords;         // size of the whole register-state record
  uint32_t tempRegsBlock;         // marker of saved temporaries; 0 = none
  uint32_t eatLimit;              // the decoder uses the larger of 10 and this
  uint8_t eatsBeforeStore;
  uint8_t wrappedBlockWords;
  uint32_t callStackDelta;
  uint8_t volatileInline;
  uint8_t patchBlocks;

  // --- the 55 operation slots, in their fixed order ---
  uint64_t (*PreviousPC)(uint64_t pc);                                     // 0
  uint64_t (*NextPC)(uint64_t pc);                                         // 1
  bool (*IsInstrumentationStoreWithSourceReg)(uint64_t pc, int32_t* reg);  // 2
  bool (*IsInstrumentationLoad)(uint64_t pc);                              // 3
  bool (*FragmentedStoreInstrumentationInternal_)(uint64_t pc, int32_t* width, int32_t* words,
                                                  int32_t depth);                       // 4
  int32_t (*StoreHasntHappenedYet)(uint64_t pc);                                        // 5
  bool (*PreimageLoaded)(uint64_t pc, int32_t* width);                                  // 6
  uint32_t (*DetectControlWordInstrumentation)(uint64_t pc);                            // 7
  uint32_t (*DetectSeparatedVolatile)(uint64_t pc);                                     // 8
  uint32_t (*DetectVolatile)(uint64_t pc);                                              // 9
  bool (*DetectLargeVolatileLoad)(uint64_t pc);                                         // 10
  int32_t (*DetectBasicBlockPrologue)(uint64_t pc, uint64_t* start);                    // 11
  int32_t (*IsConditionalStore)(DemuxAddressSpace* as, uint64_t pc);                    // 12
  int32_t (*GetConditionalStoreDest)(DemuxAddressSpace* as, uint64_t pc);               // 13
  bool (*DidConditionalStoreSucceed)(uint64_t status);                                  // 14
  bool (*IsEndOfBasicBlock)(uint64_t pc);                                               // 15
  bool (*IsUnconditionalBranchAndLinkToImmediate)(DemuxAddressSpace* as, uint64_t pc);  // 16
  int32_t (*GetVolatileDestinationRegister)(DemuxAddressSpace* as, uint64_t pc);        // 17
  bool (*PCIsBranchToUninstrumentedCode)(DemuxAddressSpace* as, uint64_t pc,
                                         uint64_t* target);              // 18
  int32_t (*IsStore)(uint64_t pc);                                       // 19
  uint64_t (*EndOfBasicBlock)(uint64_t start, uint64_t limit);           // 20
  uint64_t (*PCBeforeBranchPair)(uint64_t pc, uint64_t next_logged_pc);  // 21
  uint64_t (*StackEntryPrologueStart)(uint64_t pc);                      // 22
  uint64_t (*BlockStartFromPC)(DemuxAddressSpace* as, uint64_t pc, void* cache,
                               void* cache_slot);  // 23
  bool (*IsInstrumentedPC)(DemuxAddressSpace* as, uint64_t pc, void* unused1,
                           void* unused2);                     // 24
  int32_t (*FunctionEpilogueSPAdjustmentFromPC)(uint64_t pc);  // 25
  bool (*BranchLikelyToDiverge)(DemuxAddressSpace* as, uint64_t pc, uint64_t target, void* unused,
                                const uint32_t* regs);                            // 26
  bool (*SpecialSimulation)(DemuxAddressSpace* as, uint32_t* regs);               // 27
  int32_t (*SetCpuType)(int32_t core_num, int32_t core_proc);                     // 28
  uint64_t (*InstrumentationSequenceStart)(DemuxAddressSpace* as, uint64_t pc);   // 29
  uint64_t (*InstrumentationSequenceEnd)(DemuxAddressSpace* as, uint64_t pc);     // 30
  int32_t (*MapRegister)(int32_t reg);                                            // 31
  int32_t (*RegisterRangeWritten)(uint32_t first, uint32_t count, void* record);  // 32
  bool (*HandleVolatileLoadPayload)(uint64_t pc, uint32_t flags, uint64_t* value, uint64_t payload,
                                    int32_t width, bool flag,
                                    uint32_t opcode);                          // 33
  uint64_t (*BackStepPCAdjustment)(uint64_t* pc);                              // 34
  bool (*IgnorePCBreakpoint)(DemuxAddressSpace* as, uint64_t pc);              // 35
  bool (*DetectAtomicInstrumentation)(uint64_t pc, const DTAtomicOuts* outs);  // 36
  bool (*ProcessBackendData)(DemuxAddressSpace* as, uint32_t type, const uint32_t* words,
                             uint32_t byte_length);                                  // 37
  bool (*GetRegIndex)(uint32_t reg, int32_t half, int32_t kind, uint32_t* out);      // 38
  int32_t (*SaveRestoreRegisters)(bool restore, uint32_t* regs);                     // 39
  bool (*IsUnconditionalBranch)(DemuxAddressSpace* as, uint64_t pc);                 // 40
  bool (*IsBranch)(DemuxAddressSpace* as, uint64_t pc);                              // 41
  uint64_t (*CountInstructions)(DemuxAddressSpace* as, uint64_t from, uint64_t to);  // 42
  bool (*PreviousPCCouldBeAtDifferentStackDepth)(uint64_t pc);                       // 43
  bool (*IsDangerousPcChangeDest)(uint64_t pc);                                      // 44
  int32_t (*DTraceEatCountAtPC)(DemuxAddressSpace* as, uint64_t pc);                 // 45
  uint64_t (*CallAddressFromFEEDescriptor)(uint64_t descriptor);                     // 46
  char* (*VerifySimulatedRegisters)(uint32_t* regs, int32_t n, const uint32_t* slots,
                                    const uint32_t* values, uint64_t pc, bool apply,
                                    uint64_t dtptr_logged, uint64_t dtptr_simulated,
                                    int32_t* failures);       // 47
  bool (*IsStreamStartInstruction)(uint64_t pc);              // 48
  uint64_t (*DeferredDescriptorTarget)(uint64_t descriptor);  // 49
  uint64_t (*DeferredBlockNextPC)(uint64_t pc);               // 50
  bool (*IsDeferredStoreAfter)(uint64_t a, uint64_t b);       // 51
  uint64_t (*IsStoreAndBranchFromDeferred)(uint64_t pc);      // 52
  uint64_t (*DeferredMoveSource)(uint64_t pc);                // 53
  bool (*StorePreimageIsSegmented)(int32_t width, DemuxAddressSpace* as, uint64_t pc,
                                   uint32_t* size_word);  // 54
};

constexpr int32_t DT_ARCH_SLOT_COUNT = 55;

// The selected back end's record; null until a back end is selected.
extern const DTArchOps* dt_arch_ops;

// Each points dt_arch_ops at its back end's record (and sets up what its
// operations keep at run time).
void ta_dt_arch_ppc_init();
void ta_dt_arch_arm_init();
void ta_dt_arch_x64_init();
void ta_dt_arch_a64_init();
void ta_dt_arch_generic_init();

// False while the generic back end is the selected one: its basic-block
// operations (EndOfBasicBlock, IsBranch, IsUnconditionalBranch) are stubs
// that stop the process, so a caller that can do without them asks first.
bool dt_arch_answers_block_questions();

// What the selection did.
struct DTArchSelection {
  int32_t arch;      // CPU-table architecture of the back end; -1: none selected
  int32_t core_num;  // the arguments SetCpuType received (or would have)
  int32_t core_proc;
  bool set_cpu_type_called;
};

// Chooses and initialises the back end of a CPU major and minor type (at
// most one), hands SetCpuType the core number and core processor number of
// the CPU tables, and for an ARM processor of core number 0 turns the switch
// VantrelWarnsOnOutOfOrderPC off. Any other combination selects nothing.
DTArchSelection dt_arch_select(int32_t cpu_major_type, int32_t cpu_minor_type);
