#pragma once
// The switching steps of a setup's power-on and power-off sequences.
#include "setup/active_setup.hpp"
