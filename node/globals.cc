#include "node/globals.h"

DNodeFacts g_localFacts;
DCloudId g_cloudId;
DCloudName g_cloudName;
