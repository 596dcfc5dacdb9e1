#pragma once
// Registers the compiled-in images (":/img/Resources/...") of the core library.
void initZoResources();
