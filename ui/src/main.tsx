import "./styles.css";
import { boot } from "./boot";

void boot();
