// The temporary-RAM support PPI's migration, as the PEI core expects it once permanent
// memory is installed: the temporary RAM's upper half (the stack) goes to the start of
// the permanent memory, its lower half (the heap) right above it, and ESP moves with the
// stack. EBP stays as it is: the core moves its frames' pointers itself.
//
// EFI_STATUS TemporaryRamMigration(PeiServices, UINT64 TemporaryMemoryBase,
//                                  UINT64 PermanentMemoryBase, UINTN CopySize)

  .text
  .code32
  .globl TemporaryRamMigration
TemporaryRamMigration:
  push %esi
  push %edi
  push %ebx
  mov 20(%esp), %ebx  // TemporaryMemoryBase, low half
  mov 28(%esp), %edx  // PermanentMemoryBase, low half
  mov 36(%esp), %ecx  // CopySize
  shr $1, %ecx        // the size of each half
  // Heap: temporary base .. + half  ->  permanent base + half.
  mov %ebx, %esi
  lea (%edx,%ecx), %edi
  mov %ecx, %eax
  cld
  rep movsb
  // ESP's distance: from the stack's place in temporary RAM to the permanent base.
  mov %eax, %ecx
  lea (%ebx,%ecx), %esi
  mov %edx, %eax
  sub %esi, %eax
  // Stack: temporary base + half .. + size  ->  permanent base. Nothing is pushed from
  // here until ESP has moved.
  mov %edx, %edi
  rep movsb
  add %eax, %esp
  pop %ebx
  pop %edi
  pop %esi
  xor %eax, %eax  // EFI_SUCCESS
  ret

  .section .note.GNU-stack, "", @progbits
