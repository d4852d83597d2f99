#include "quietapp.h"

quietapp::quietapp(radio *air) : simtrainingapp(nullptr, air)
{
    setVerbose(false);
    start();
}
