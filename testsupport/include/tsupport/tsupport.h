// All of the shared test helpers: tree paths, files, waiting, processes,
// system-log capture, service sandboxes, JTX frames and the fake JTX peer.
#pragma once

#include "tsupport/base.h"
#include "tsupport/files.h"
#include "tsupport/jtx_frames.h"
#include "tsupport/jtx_peer.h"
#include "tsupport/log_capture.h"
#include "tsupport/paths.h"
#include "tsupport/process.h"
#include "tsupport/sandbox.h"
#include "tsupport/wait.h"
