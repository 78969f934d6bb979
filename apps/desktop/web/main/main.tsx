import { mount } from "../shared/mount";

mount(<main className="min-h-screen font-sans">Velmora</main>);
