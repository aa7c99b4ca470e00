// The whole window kit.
#pragma once

#include "kit/Accessibility.h"
#include "kit/SAnimation.h"
#include "kit/SApplication.h"
#include "kit/SControls.h"
#include "kit/SDpiHandler.h"
#include "kit/SEdit.h"
#include "kit/SHostWnd.h"
#include "kit/SLog.h"
#include "kit/SMessageBox.h"
#include "kit/SResProvider.h"
#include "kit/SSkin.h"
#include "kit/SWindow.h"
