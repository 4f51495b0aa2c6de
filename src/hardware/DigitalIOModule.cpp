#include "hardware/DigitalIOModule.h"
