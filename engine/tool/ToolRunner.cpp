#include "engine/tool/ToolRunner.h"
