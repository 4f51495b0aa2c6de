#include "hardware/CanModule.h"
