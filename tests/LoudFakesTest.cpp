// Every member of the services table and of the PPIs that the simulated board does not
// implement records its call and fails the run; MSRs that the processor model does not
// declare go unclaimed when written and stop the program when asked for.
#include <gtest/gtest.h>

#include "BoardFixture.h"
#include "module/interface/Guids.h"
#include "module/platform/HardwarePrimitives.h"
#include "module/platform/RegisterMap.h"
#include "sim/foundation/CpuIoPpis.h"

namespace {

using AnyMember = EFI_STATUS(EFIAPI*)();

// One row per member: the lookup is a function of the board because the services table and the
// located PPIs are reached through it, while the CpuIo and PciCfg rows read constant tables and
// ignore it.
struct Member {
  const char* name;  // as the trace records it
  const VOID* (*find)(sim::Board&);
};

// The cast is unchecked, so the type and the GUID have to name the same PPI. The rows that use
// this read a member through the result at once, so the PPI must be installed before they run.
template <typename Ppi>
const Ppi* Located(sim::Board& board, const EFI_GUID& guid) {
  return static_cast<const Ppi*>(board.foundation.Locate(guid));
}

// Each name has to match the text that the fake records, since the test compares the whole trace
// line. The names also become test names, so they must stay distinct once their dots are turned
// into underscores.
const Member kMembers[] = {
    {"EFI_PEI_SERVICES.ReInstallPpi",
     [](sim::Board& b) { return (*b.PeiServices())->ReInstallPpi; }                                                     },
    {"EFI_PEI_SERVICES.CreateHob",                         [](sim::Board& b) { return (*b.PeiServices())->CreateHob; }  },
    {"EFI_PEI_SERVICES.FfsFindNextVolume",
     [](sim::Board& b) { return (*b.PeiServices())->FfsFindNextVolume; }                                                },
    {"EFI_PEI_SERVICES.FfsFindNextFile",
     [](sim::Board& b) { return (*b.PeiServices())->FfsFindNextFile; }                                                  },
    {"EFI_PEI_SERVICES.FfsFindSectionData",
     [](sim::Board& b) { return (*b.PeiServices())->FfsFindSectionData; }                                               },
    {"EFI_PEI_SERVICES.InstallPeiMemory",
     [](sim::Board& b) { return (*b.PeiServices())->InstallPeiMemory; }                                                 },
    {"EFI_PEI_SERVICES.AllocatePages",
     [](sim::Board& b) { return (*b.PeiServices())->AllocatePages; }                                                    },
    {"EFI_PEI_SERVICES.CopyMem",                           [](sim::Board& b) { return (*b.PeiServices())->CopyMem; }    },
    {"EFI_PEI_SERVICES.SetMem",                            [](sim::Board& b) { return (*b.PeiServices())->SetMem; }     },
    {"EFI_PEI_SERVICES.ResetSystem",                       [](sim::Board& b) { return (*b.PeiServices())->ResetSystem; }},
    {"EFI_PEI_CPU_IO_PPI.Mem.Read",                        [](sim::Board&) { return sim::kSimCpuIoPpi.Mem.Read; }       },
    {"EFI_PEI_CPU_IO_PPI.Mem.Write",                       [](sim::Board&) { return sim::kSimCpuIoPpi.Mem.Write; }      },
    {"EFI_PEI_CPU_IO_PPI.Io.Read",                         [](sim::Board&) { return sim::kSimCpuIoPpi.Io.Read; }        },
    {"EFI_PEI_CPU_IO_PPI.Io.Write",                        [](sim::Board&) { return sim::kSimCpuIoPpi.Io.Write; }       },
    {"EFI_PEI_CPU_IO_PPI.IoRead64",                        [](sim::Board&) { return sim::kSimCpuIoPpi.IoRead64; }       },
    {"EFI_PEI_CPU_IO_PPI.IoWrite64",                       [](sim::Board&) { return sim::kSimCpuIoPpi.IoWrite64; }      },
    {"EFI_PEI_CPU_IO_PPI.MemRead8",                        [](sim::Board&) { return sim::kSimCpuIoPpi.MemRead8; }       },
    {"EFI_PEI_CPU_IO_PPI.MemRead16",                       [](sim::Board&) { return sim::kSimCpuIoPpi.MemRead16; }      },
    {"EFI_PEI_CPU_IO_PPI.MemRead32",                       [](sim::Board&) { return sim::kSimCpuIoPpi.MemRead32; }      },
    {"EFI_PEI_CPU_IO_PPI.MemRead64",                       [](sim::Board&) { return sim::kSimCpuIoPpi.MemRead64; }      },
    {"EFI_PEI_CPU_IO_PPI.MemWrite8",                       [](sim::Board&) { return sim::kSimCpuIoPpi.MemWrite8; }      },
    {"EFI_PEI_CPU_IO_PPI.MemWrite16",                      [](sim::Board&) { return sim::kSimCpuIoPpi.MemWrite16; }     },
    {"EFI_PEI_CPU_IO_PPI.MemWrite32",                      [](sim::Board&) { return sim::kSimCpuIoPpi.MemWrite32; }     },
    {"EFI_PEI_CPU_IO_PPI.MemWrite64",                      [](sim::Board&) { return sim::kSimCpuIoPpi.MemWrite64; }     },
    {"EFI_PEI_PCI_CFG2_PPI.Write",
     [](sim::Board&) { return reinterpret_cast<const VOID*>(sim::kSimPciCfgPpi.Write); }                                },
    {"EFI_PEI_PCI_CFG2_PPI.Modify",                        [](sim::Board&) { return sim::kSimPciCfgPpi.Modify; }        },
    {"EFI_PEI_READ_ONLY_VARIABLE_PPI.GetNextVariableName",
     [](sim::Board& b) {
       return Located<EFI_PEI_READ_ONLY_VARIABLE_PPI>(b, gEfiPeiReadOnlyVariablePpiGuid)
           ->GetNextVariableName;
     }                                                                                                                  },
    {"BOOT_STATE_CONSUMER_PPI.GetFlag",
     [](sim::Board& b) {
       return Located<BOOT_STATE_CONSUMER_PPI>(b, gBootStateConsumerPpiGuid)->GetFlag;
     }                                                                                                                  },
    {"CACHE_PPI.ActivateCache",
     [](sim::Board& b) { return Located<CACHE_PPI>(b, gCachePpiGuid)->ActivateCache; }                                  },
};

// The scope is declared after the board it refers to: members are built in order and destroyed in
// reverse, so the scope ends while the board still exists.
class UnimplementedMember : public ::testing::TestWithParam<Member> {
 protected:
  sim::Board board;
  sim::BoardScope scope{board};
};

TEST_P(UnimplementedMember, RecordsItsCallAndFailsTheRun) {
  // This comes before the lookup because some rows find their member through an installed PPI.
  board.InstallOtherModulePpis();
  const VOID* member = GetParam().find(board);
  ASSERT_NE(member, nullptr);

  // Each member is called without arguments whatever its real signature, and its result is read as
  // a status. That works only while the fakes leave their parameters alone and the caller cleans
  // up the stack, so a member that gets a real implementation has to leave the table.
  EFI_STATUS status = reinterpret_cast<AnyMember>(member)();

  EXPECT_EQ(status, EFI_UNSUPPORTED);
  // Exactly one event also shows that installing the PPIs left nothing in the trace. The assertion
  // guards the access to the first event below.
  ASSERT_EQ(board.trace.Events().size(), 1u);
  EXPECT_EQ(sim::FormatEvent(board.trace, board.trace.Events()[0]),
            std::string("unexpected call ") + GetParam().name);
  EXPECT_EQ(board.trace.UnexpectedCalls(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Members, UnimplementedMember, ::testing::ValuesIn(kMembers),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameter's name, so EFI_PEI_SERVICES.CopyMem becomes
                           // EFI_PEI_SERVICES_CopyMem.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a signed char can hold.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

class MsrFileTest : public test::BoardTest {};

TEST_F(MsrFileTest, AnUndeclaredMsrWriteIsUnclaimed) {
  ExpectUnclaimed();
  AsmWriteMsr64(0x2FF, 0x0C06);  // the variable-MTRR default type: not in the model

  // The trace prints the value without leading zeros, so 0x0C06 shows as 0xC06.
  ASSERT_EQ(Lines(), std::vector<std::string>{"msr w 0x2FF = 0xC06  (unclaimed)"});
  EXPECT_EQ(board.trace.Unclaimed(), 1u);
  // The write leaves its line in the trace but is not stored as a register value.
  EXPECT_EQ(board.msrs.WrittenCount(), 0u);
}

TEST_F(MsrFileTest, ADeclaredMsrKeepsWhatWasWritten) {
  AsmWriteMsr64(IA32_MTRR_FIX16K_A0000, 0x0505'0505'0505'0505);

  EXPECT_EQ(board.msrs.Value(IA32_MTRR_FIX16K_A0000), 0x0505'0505'0505'0505u);
  // Value tells three cases apart: a written MSR gives its value, a declared one that was never
  // written gives nullopt, and an undeclared one stops the program, as the death test below shows.
  EXPECT_EQ(board.msrs.Value(IA32_MTRR_FIX4K_C0000), std::nullopt) << "declared, never written";
}

TEST(MsrFileDeathTest, AskingForAnUndeclaredMsrStopsTheProgram) {
  sim::MsrFile msrs;
  // EXPECT_DEATH runs the call in a child process, so the stop does not end the test run, and
  // matches the message as a pattern against what the child wrote to stderr.
  EXPECT_DEATH(msrs.Value(0x2FF), "MSR 0x2FF is not declared by the processor model");
}

}  // namespace
