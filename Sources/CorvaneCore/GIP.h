// The input decoding core in one include: keys, controls, key maps, stick identity, report decoding,
// levers, held keys.
#pragma once

#include "ArcadeKey.h"
#include "Gamepad.h"
#include "InputReport.h"
#include "KeyMap.h"
#include "KeySet.h"
#include "KeyState.h"
#include "StickControl.h"
#include "StickID.h"
#include "StickShortcut.h"
#include "StickState.h"
