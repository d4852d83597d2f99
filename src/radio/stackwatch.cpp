#include "stackwatch.h"

stackwatch::~stackwatch() = default;
