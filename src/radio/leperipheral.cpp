#include "leperipheral.h"

leperipheral::~leperipheral() = default;
