#pragma once
// Implemented by the archive layer.
