#include "engine/front/EventStream.h"
