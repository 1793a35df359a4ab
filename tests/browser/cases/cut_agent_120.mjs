// A real 120 s network cut of the agent's side.
import {
  cutCase
} from '../lib.mjs';

cutCase('agent', 120);
