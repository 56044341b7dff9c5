/* Returns 7: an assembler source run through the C compiler driver. */
	.text
	.globl greet_seven
	.type greet_seven, @function
greet_seven:
	movl $7, %eax
	ret
	.section .note.GNU-stack,"",@progbits
