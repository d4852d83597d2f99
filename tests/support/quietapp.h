#pragma once

#include "simtrainingapp.h"

class radio;

// The simulated training application without its own log lines, scanning for PaceRelay from the
// start.
class quietapp : public simtrainingapp
{
public:
    explicit quietapp(radio *air);
};
