import { mount } from "../shared/mount";

mount(<div className="font-sans" />);
