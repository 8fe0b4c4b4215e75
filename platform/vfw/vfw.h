// Video for Windows as the callers include it: the AVI file services and the compression manager.
#pragma once

#include "platform/vfw/avifile.h"
#include "platform/vfw/compressors.h"
