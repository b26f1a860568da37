/* Test-only loader: in low memory, away from everything of the image. */
ENTRY(loader_start)
SECTIONS
{
  .text 0x00100000 : { *(.text*) }
  /DISCARD/ : { *(.ARM.* .note.*) }
}
