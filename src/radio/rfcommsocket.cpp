#include "rfcommsocket.h"

rfcommsocket::~rfcommsocket() = default;
