#include "rfcommserver.h"

rfcommserver::~rfcommserver() = default;
