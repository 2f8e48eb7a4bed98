// Public header of liblumra_client.
#pragma once

#include "client_api.h"
#include "frame.h"
#include "messages.h"
#include "pb_wire.h"
