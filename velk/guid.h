// The user-interface tree in one include (module velk.guid): elements and groups.
#pragma once

#include "velk/gui/element.h"
#include "velk/gui/group.h"
