#pragma once

class TDWEngineContext;

// Fills the class registries with every class the service table names
// ("preflightClass", "BackupOperationClass", "diagnosticClass" and
// "restoreQueueOperationClass" of each service, "parserClass" of each list
// URL), so that a name read from the table makes an object, and caps the
// allocator's arenas (TDWMallocPolicy) before the threads of those objects
// start. The application calls it once at start-up, before any account is
// checked or backed up; a second call changes nothing. The registries that
// are parts of the engine context are those of `engine`.
void TDWRegisterClasses(TDWEngineContext &engine);
