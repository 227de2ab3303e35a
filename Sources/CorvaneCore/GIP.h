// The input decoding core in one include: keys, stick identity, report decoding, levers, held keys.
#pragma once

#include "ArcadeKey.h"
#include "InputReport.h"
#include "KeySet.h"
#include "KeyState.h"
#include "StickID.h"
#include "StickState.h"
