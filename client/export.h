// Symbol visibility of liblumra_client: the library is built with hidden
// visibility and exports exactly what carries LUMRA_API.
#pragma once

#if defined(LUMRA_CLIENT_BUILD)
#define LUMRA_API __attribute__((visibility("default")))
#else
#define LUMRA_API
#endif
