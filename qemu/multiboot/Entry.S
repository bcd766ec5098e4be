// The multiboot run's first instructions: the multiboot header the loader looks for, our
// own flat segments and the boot stack, then the harness's main line.

  .set MULTIBOOT_MAGIC, 0x1BADB002
  // Bit 0: modules page-aligned; bit 1: memory map wanted.
  .set MULTIBOOT_FLAGS, 0x00000003

  .section .multiboot, "a"
  .align 4
  .long MULTIBOOT_MAGIC
  .long MULTIBOOT_FLAGS
  .long -(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

  .section .rodata
  .align 8
gdt:
  .quad 0x0000000000000000  // null
  .quad 0x00CF9A000000FFFF  // 0x08: code, base 0, limit 4 GiB, 32-bit, ring 0
  .quad 0x00CF92000000FFFF  // 0x10: data, base 0, limit 4 GiB, read/write
gdt_end:

  .data
  .align 4
gdt_descriptor:
  .word gdt_end - gdt - 1
  .long gdt

  .bss
  .align 16
boot_stack:
  .skip 0x10000
boot_stack_top:

  .text
  .globl HarnessEntry
HarnessEntry:
  // EAX holds the loader's magic, EBX the multiboot information; the GDT the loader
  // used is not ours to keep.
  cli
  lgdt gdt_descriptor
  ljmp $0x08, $1f
1:
  mov $0x10, %ecx
  mov %ecx, %ds
  mov %ecx, %es
  mov %ecx, %fs
  mov %ecx, %gs
  mov %ecx, %ss
  mov $boot_stack_top, %esp
  cld
  // Before any compiled code: a processor without what the run needs stops here.
  push %eax
  call StopUnlessTheCpuSuffices
  pop %eax
  push %ebx
  push %eax
  call HarnessMain
2:
  cli
  hlt
  jmp 2b

  .section .note.GNU-stack, "", @progbits
