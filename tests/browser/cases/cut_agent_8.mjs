// A real 8 s network cut of the agent's side.
import { cutCase } from '../lib.mjs';

cutCase('agent', 8);
