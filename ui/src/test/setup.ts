// Test set-up: animations finish at once, so screens settle without waiting for transitions.
import { MotionGlobalConfig } from "motion/react";

MotionGlobalConfig.skipAnimations = true;
