#include "lelocalservice.h"

lelocalservice::~lelocalservice() = default;
