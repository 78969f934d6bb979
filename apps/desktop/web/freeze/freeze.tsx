import { systemClock } from "../shared/clock";
import { mount } from "../shared/mount";
import { createPlatform, pageTransport } from "../shared/platform";
import { FreezeOverlay } from "./FreezeOverlay";
import { FreezePage } from "./page-model";
import { readFreezeView } from "./view";

const platform = createPlatform({ transport: pageTransport() });
const page = new FreezePage(platform, systemClock, readFreezeView);

mount(<FreezeOverlay page={page} />);
