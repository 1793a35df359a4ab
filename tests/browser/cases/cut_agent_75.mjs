// A real 75 s network cut of the agent's side, with a second agent online.
import { cutCase } from '../lib.mjs';

cutCase('agent', 75, { secondAgent: true });
