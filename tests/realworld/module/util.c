// SPDX-License-Identifier: GPL-2.0
#include "zuqhello.h"

int zuqhello_answer(void)
{
	return 42;
}
