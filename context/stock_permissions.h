// The compiled-in command permissions of the context.
#pragma once

#include "context/permissions.h"

namespace pelro {

// The stock permission sets: one manifest per built-in module and component.
PermissionTable stock_permission_table();

// The program's grant, resolved: the built-in modules' default sets for
// pages of the local origin in window "main"; nothing else.
GrantTable program_grants();

}  // namespace pelro
