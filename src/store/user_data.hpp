#pragma once
// The user's data files: templates, snippets and vocabulary, with the speech hint text.

#include "store/hints.hpp"
#include "store/identity.hpp"
#include "store/snippets.hpp"
#include "store/templates.hpp"
#include "store/vocabulary.hpp"
