// The lower layer.
#pragma once

int Low();
