// The user-interface tree in one include (module velk.guid): elements, groups and the stage.
#pragma once

#include "velk/gui/element.h"
#include "velk/gui/group.h"
#include "velk/gui/stage.h"
