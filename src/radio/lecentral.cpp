/*
 * Defines the central interface's destructor out of line, in one place.
 */
#include "lecentral.h"

lecentral::~lecentral() = default;
