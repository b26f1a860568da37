#!/bin/sh
# Builds, with kbuild against installed kernel headers, the rpmsg bus core
# (from the kernel source package, for kernels without rpmsg), rpmsg_varda
# linked against the core's symbols, and the test-only channel module.
#   build-modules.sh HEADERS_DIR SOURCE_TARBALL OUT_DIR PROJECT_KERNEL_DIR
set -eu
kdir=$1
tarball=$2
out=$3
proj=$4

mkdir -p "$out"
src=$out/linux-source
# Only the rpmsg core is taken from the source, once per build tree.
if [ ! -f "$src/.unpacked" ]; then
  rm -rf "$src"
  mkdir -p "$src"
  top=$(basename "$tarball" .tar.xz)
  tar -xJf "$tarball" -C "$src" --strip-components=1 \
    "$top/drivers/rpmsg/rpmsg_core.c" "$top/drivers/rpmsg/rpmsg_internal.h"
  touch "$src/.unpacked"
fi

# Debian's kernels are configured without rpmsg; the rpmsg declarations are
# only real when the option is on.
flags="-DCONFIG_RPMSG_MODULE=1"
jobs=$(nproc)

kmake() {
  dir=$1
  shift
  make -s -C "$kdir" M="$dir" -j"$jobs" VARDA_EXTRA_CFLAGS="$flags" "$@" modules
}

stage() {
  dir=$1
  shift
  mkdir -p "$dir"
  for f in "$@"; do
    cmp -s "$f" "$dir/$(basename "$f")" 2>/dev/null || cp "$f" "$dir/"
  done
}

core=$out/rpmsg_core
stage "$core" "$src/drivers/rpmsg/rpmsg_core.c" "$src/drivers/rpmsg/rpmsg_internal.h"
cmp -s "$proj/kbuild/rpmsg_core.Kbuild" "$core/Kbuild" || cp "$proj/kbuild/rpmsg_core.Kbuild" "$core/Kbuild"
kmake "$core"

drv=$out/rpmsg_varda
stage "$drv" "$proj/src/rpmsg_varda.c" "$proj/src/rpmsg_varda.h" \
  "$proj/src/rpmsg_varda_compat.h" "$proj/src/Kbuild"
kmake "$drv" KBUILD_EXTRA_SYMBOLS="$core/Module.symvers"

fake=$out/fake_varda
stage "$fake" "$proj/tests/qemu/fake_varda.c" "$proj/tests/qemu/fake_varda.h" \
  "$proj/tests/qemu/Kbuild"
flags="$flags -I$src/drivers/rpmsg"
kmake "$fake" KBUILD_EXTRA_SYMBOLS="$core/Module.symvers"
