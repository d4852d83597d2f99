#include "sdpsearch.h"

sdpsearch::~sdpsearch() = default;
