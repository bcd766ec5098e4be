// The ROM's first instructions. The processor starts at 0xFFFFFFF0 in real mode, with CS
// based at 0xFFFF0000, EAX = 0 (built-in self test passed) and EDX = the processor
// signature. The last 16 bytes jump back to a stub that loads our own GDT (in flash, its
// accessed bits already set: a processor that had to set them would write to flash, and
// under KVM it hangs trying) and enters flat 32-bit protected mode. RomEntry then copies
// the initialised data to RAM, clears the zero-fill data, takes its stack in RAM and calls
// RomMain, all while the code runs in place from flash.

  .section .reset.stub, "ax"
  .code16
reset_stub:
  cli
  cld
  mov %eax, %ebx  // EAX and EDX as at reset, for RomMain
  mov %edx, %ebp
  // The descriptor's offset in the 64 KiB segment the processor starts in: rom.ld puts
  // this stub first in the ROM's last 256 bytes, at 0xFFFFFF00.
  lgdtl %cs:(0xFF00 + rom_gdt_descriptor - reset_stub)
  mov %cr0, %eax
  or $1, %eax  // protection on; paging off; caching as at reset until RomMain sets it up
  mov %eax, %cr0
  ljmpl $0x08, $RomEntry

  .align 8
rom_gdt:
  .quad 0x0000000000000000  // null
  .quad 0x00CF9B000000FFFF  // 0x08: code, base 0, limit 4 GiB, 32-bit, accessed
  .quad 0x00CF93000000FFFF  // 0x10: data, base 0, limit 4 GiB, read/write, accessed
rom_gdt_end:
rom_gdt_descriptor:
  .word rom_gdt_end - rom_gdt - 1
  .long rom_gdt

  .section .reset.vector, "ax"
  .code16
  .globl ResetVector
ResetVector:
  jmp reset_stub
  .fill 16 - (. - ResetVector), 1, 0xF4  // hlt

  .text
  .code32
  .globl RomEntry
RomEntry:
  mov $0x10, %eax
  mov %eax, %ds
  mov %eax, %es
  mov %eax, %fs
  mov %eax, %gs
  mov %eax, %ss
  // RAM works from reset: no memory initialisation comes first on this machine.
  mov $kRomDataLoad, %esi
  mov $kRomDataStart, %edi
  mov $kRomDataEnd, %ecx
  sub %edi, %ecx
  rep movsb
  mov $kRomBssStart, %edi
  mov $kRomBssEnd, %ecx
  sub %edi, %ecx
  xor %eax, %eax
  rep stosb
  mov $rom_stack_top, %esp
  // Before any compiled code: a processor without what the run needs stops here (EBX and
  // EBP survive the call).
  call StopUnlessTheCpuSuffices
  push %ebp
  push %ebx
  call RomMain
1:
  cli
  hlt
  jmp 1b

  .bss
  .align 16
rom_stack:
  .skip 0x10000
rom_stack_top:

  .section .note.GNU-stack, "", @progbits
