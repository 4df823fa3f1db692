#include "quarn/ui/panels.hpp"
