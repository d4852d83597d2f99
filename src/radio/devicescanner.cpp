/*
 * Defines the scanner interface's destructor out of line, in one place.
 */
#include "devicescanner.h"

devicescanner::~devicescanner() = default;
