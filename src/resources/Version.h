#pragma once
// The one place the version is written; the version resource and the About box take it from here.
#define QUORVANE_VERSION_TEXT "1.5"
#define QUORVANE_VERSION_FIELDS 1, 5, 0, 0
