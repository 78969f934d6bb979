import { chatBench } from "./chat";
import { homeBench } from "./home";
import { lectureBench } from "./lecture";
import { liveBench } from "./live";
import { materialsBench } from "./materials";
import { recordBench } from "./records";
import { scriptsBench } from "./scripts";
import { settingsBench } from "./settings";

// The pages' benchmarks, each printing "ratio:" lines against a peer measured in the same run.
console.log("== pages: lecture record check");
recordBench();
console.log("== pages: initial scripts");
await scriptsBench();
console.log("== pages: home shown, and the class meeting now");
await homeBench();
console.log("== pages: reading a dropped file");
await materialsBench();
console.log("== pages: a streamed chat answer with math, rendered per delta");
await chatBench();
console.log("== pages: a tokens message applied to the lecture model after three hours");
lectureBench();
console.log("== pages: the live view's frames while tokens arrive, and a name card reaching the island");
await liveBench();
console.log("== pages: settings sheet opened");
await settingsBench();
