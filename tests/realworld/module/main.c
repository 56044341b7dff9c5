// SPDX-License-Identifier: GPL-2.0
/* A module that says hello with an answer computed in the other object. */
#include <linux/init.h>
#include <linux/module.h>
#include "zuqhello.h"

static int __init zuqhello_init(void)
{
	pr_info("zuqhello: %d\n", zuqhello_answer());
	return 0;
}

static void __exit zuqhello_exit(void)
{
}

module_init(zuqhello_init);
module_exit(zuqhello_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("zuqhello: built by the real-build tests");
