# The front of MODEMCLK.COM: unpacks the program image (dos/pack.h) to 100h,
# where the linker placed it, and jumps to its start-up.
#
# The unpacker and the packed image are first copied to the top of the
# segment, above everything the image and its data will occupy, and run
# from there. IMAGE_SIZE comes from the packing step, which also checks
# that the image and the copy fit in the segment side by side.
#
# Only 8086 instructions (the assembler refuses any other): the start-up
# that follows tells an older processor from a 386 and says the program
# cannot run on it, and the way there must run on every PC.
        .code16
        .arch   i8086
        .include "packed.inc"

        .set    TOP, 0xFF00                     # below the stack DOS gives a .COM
        .set    MOVED_SIZE, moved_end - moved_start
        .set    HIGH, (TOP - MOVED_SIZE) & 0xFFF0
        .set    PACKED_AT, HIGH + (packed - moved_start)

        .text
        .globl  _start
_start:
        cld
        # DOS leaves SP at the top of the memory the program got: the copy
        # and the image must fit beneath it.
        cmpw    $TOP, %sp
        jb      no_memory
        movw    $moved_start, %si
        movw    $HIGH, %di
        movw    $MOVED_SIZE, %cx
        rep movsb
        movw    $HIGH, %ax
        jmp     *%ax

no_memory:
        movb    $0x09, %ah
        movw    $memory_text, %dx
        int     $0x21
        movw    $0x4CFF, %ax
        int     $0x21
memory_text:
        .ascii  "Not enough memory\r\n$"

# Runs at HIGH: no absolute address inside this part may be used.
moved_start:
        movw    $PACKED_AT, %si
        movw    $0x100, %di
        movw    $0x100 + IMAGE_SIZE, %bp
group:
        lodsb
        movb    %al, %bl                        # flag bits, lowest first
        movb    $8, %bh
item:
        cmpw    %bp, %di
        jae     done
        shrb    $1, %bl
        jnc     match
        movsb                                   # a literal
        jmp     next
match:
        lodsw                                   # distance - 1, length - 3 << 12
        movb    %ah, %cl                        # the length: the top four bits
        shrb    $1, %cl                         # (the 8086 shifts by 1 or by CL)
        shrb    $1, %cl
        shrb    $1, %cl
        shrb    $1, %cl
        xorb    %ch, %ch
        addw    $3, %cx
        andw    $0x0FFF, %ax
        incw    %ax
        pushw   %si
        movw    %di, %si
        subw    %ax, %si
        rep movsb                               # byte by byte, so overlaps repeat
        popw    %si
next:
        decb    %bh
        jnz     item
        jmp     group
done:
        movw    $0x100, %ax
        jmp     *%ax
packed:
        .incbin "packed.bin"
moved_end:

        .section .note.GNU-stack, "", @progbits
