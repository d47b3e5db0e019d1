// A library over both layers.
#pragma once

int Top();
