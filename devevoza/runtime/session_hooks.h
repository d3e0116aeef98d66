// The runtime's entries that other layers reach through hooks: the block's
// record writes with their WRITE triggers and the evaluator's user-defined
// function calls. The session's start-up installs them once.
#pragma once

void rnInstallSessionHooks();
