// The application library: start-up, commands and the job system gather here as they land.
#include "app/version.h"
