# 16-bit code with x87 instructions among others, as the compiler would
# emit them with hardware floating point: dos/check_no_x87.sh must refuse it.
        .code16
        .text
        calll   1f
1:      movl    $1, %eax
        addr32 fldl (%eax)
        fstps   4(%esp)
        ret

        .section .note.GNU-stack, "", @progbits
