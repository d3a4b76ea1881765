#pragma once

#include <memory>

class TDWEngineContext;

// The engine context a program runs on: the user's settings (read from the
// settings file when it is made, what is still unwritten written when it
// goes), the service table read from the "Config" resource and the master
// store (opened later by start-up), all its own, the credentials with their
// cache (its own too: a second context does not see what this one cached) and
// the worker threads.
// Made once at start-up by whatever starts the engine, and kept until it has
// ended.
std::unique_ptr<TDWEngineContext> TDWMakeEngineContext();
