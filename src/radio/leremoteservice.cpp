#include "leremoteservice.h"

leremoteservice::~leremoteservice() = default;
