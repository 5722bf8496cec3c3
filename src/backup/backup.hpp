#pragma once
// Backup, template library and diagnostic report: the settings bundle, the library client and the
// support report.

#include "backup/diagnostic_report.hpp"
#include "backup/settings_bundle.hpp"
#include "backup/template_library.hpp"
